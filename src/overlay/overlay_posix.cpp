// POSIX host layer of the overlay loader: listings with opendir and fnmatch, canonical paths with
// realpath and /proc/self/fd, and shared libraries with dlopen, loaded through the descriptor the
// loader checked.
//
// The name registry: glibc's dlopen first compares the requested name with the names of the
// objects it holds, and only then opens the file and compares its identity. Every shard is loaded
// under a "/proc/self/fd/N" name, and N is reused once the descriptor is closed, so an object
// still loaded under a name would be returned for a different file opened later under the same
// number. The registry keeps the name of every object this layer holds (also one that dlclose
// could not unload) and moves a descriptor to a free number before its name is used.
#include "overlay/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- listings -----------------------------------------------------------------------------------

// Closes a directory stream on every way out.
struct DirStream {
    DIR* d;
    explicit DirStream(const char* path) : d(opendir(path)) {}
    ~DirStream() {
        if (d) closedir(d);
    }
};

bool item_of(int dir_fd, const char* name, overlay_dir_item* item) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, 0) != 0) return false;
    item->name = name;
    item->is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
    item->is_regular = S_ISREG(st.st_mode) ? 1 : 0;
    item->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// ---- the name registry --------------------------------------------------------------------------

struct Loaded {
    void* handle;
    std::string name;  // the name the dynamic loader keeps for the object
    int refs;          // handles this layer handed out
};

std::mutex s_lib_mutex;
std::vector<Loaded> s_loaded;

std::string proc_fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Loaded* loaded_by_name(const std::string& name) {
    for (Loaded& l : s_loaded)
        if (l.name == name) return &l;
    return nullptr;
}

Loaded* loaded_by_handle(void* h) {
    for (Loaded& l : s_loaded)
        if (l.handle == h) return &l;
    return nullptr;
}

void put_error(char* err, size_t size, const char* text) {
    if (err && size) std::snprintf(err, size, "%s", text ? text : "unknown error");
}

// ---- the export walk ----------------------------------------------------------------------------

// A table address from the dynamic section: glibc relocates these entries in place on most
// targets, others keep the link-time offset.
template <class T> const T* dyn_ptr(const link_map* lm, ElfW(Addr) v) {
    return reinterpret_cast<const T*>(v < lm->l_addr ? v + lm->l_addr : v);
}

struct DynTables {
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    size_t strsz = 0;
    const uint32_t* hash = nullptr;
    const uint32_t* gnu_hash = nullptr;
};

DynTables dyn_tables(const link_map* lm) {
    DynTables t;
    for (const ElfW(Dyn)* d = lm->l_ld; d && d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: t.symtab = dyn_ptr<ElfW(Sym)>(lm, d->d_un.d_ptr); break;
            case DT_STRTAB: t.strtab = dyn_ptr<char>(lm, d->d_un.d_ptr); break;
            case DT_STRSZ: t.strsz = d->d_un.d_val; break;
            case DT_HASH: t.hash = dyn_ptr<uint32_t>(lm, d->d_un.d_ptr); break;
            case DT_GNU_HASH: t.gnu_hash = dyn_ptr<uint32_t>(lm, d->d_un.d_ptr); break;
            default: break;
        }
    }
    return t;
}

// A defined, exported function of the object.
bool exported_function(const ElfW(Sym)& s, size_t strsz) {
    const unsigned bind = ELF64_ST_BIND(s.st_info), type = ELF64_ST_TYPE(s.st_info);
    return s.st_shndx != SHN_UNDEF && type == STT_FUNC && (bind == STB_GLOBAL || bind == STB_WEAK) &&
           ELF64_ST_VISIBILITY(s.st_other) == STV_DEFAULT && s.st_name < strsz;
}

}  // namespace

extern "C" {

int psx_overlay_posix_scan_cache_dir(const char* dir, const char* pattern, overlay_dir_fn fn, void* user) {
    if (!dir || !pattern) return -1;
    DirStream ds(dir);
    if (!ds.d) return -1;
    int calls = 0;
    while (const dirent* e = readdir(ds.d)) {
        if (fnmatch(pattern, e->d_name, FNM_PERIOD) != 0) continue;
        overlay_dir_item item;
        if (!item_of(dirfd(ds.d), e->d_name, &item)) continue;
        ++calls;
        if (fn && !fn(user, &item)) break;
    }
    return calls;
}

int psx_overlay_posix_find_other_cache_tag(const char* arch_dir, const char* own_tag, overlay_dir_fn fn,
                                           void* user) {
    struct Scan {
        const char* arch_dir;
        const char* own_tag;
        overlay_dir_fn fn;
        void* user;
        int found = 0;
    } scan{arch_dir, own_tag, fn, user};
    psx_overlay_posix_scan_cache_dir(
        arch_dir, "cg*",
        [](void* u, const overlay_dir_item* item) -> int {
            Scan& s = *static_cast<Scan*>(u);
            if (!item->is_dir || (s.own_tag && std::strcmp(item->name, s.own_tag) == 0)) return 1;
            const std::string tag_dir = std::string(s.arch_dir) + "/" + item->name;
            int regular = 0;  // the listing stops at the first regular shard file
            psx_overlay_posix_scan_cache_dir(
                tag_dir.c_str(), "*_*.dll",
                [](void* r, const overlay_dir_item* f) -> int {
                    if (!f->is_regular) return 1;
                    ++*static_cast<int*>(r);
                    return 0;
                },
                &regular);
            const bool has_shard = regular > 0;
            if (!has_shard) return 1;
            ++s.found;
            return s.fn ? s.fn(s.user, item) : 1;
        },
        &scan);
    return scan.found;
}

int psx_overlay_posix_file_open(const char* path, overlay_file* out) {
    out->fd = -1;
    out->dev = out->ino = 0;
    if (!path || !path[0]) {
        errno = ENOENT;
        return 0;
    }
    // O_NONBLOCK: a FIFO planted under a shard's name must not stall the open.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return 0;
    }
    out->fd = fd;
    out->dev = uint64_t(st.st_dev);
    out->ino = uint64_t(st.st_ino);
    return 1;
}

void psx_overlay_posix_file_close(overlay_file* f) {
    if (f && f->fd >= 0) {
        close(f->fd);
        f->fd = -1;
    }
}

int psx_overlay_posix_same_file(const char* path, uint64_t dev, uint64_t ino) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    return uint64_t(st.st_dev) == dev && uint64_t(st.st_ino) == ino;
}

void* psx_overlay_posix_library_open(const overlay_file* f, char* err, size_t err_size) {
    if (!f || f->fd < 0) {
        put_error(err, err_size, "file not open");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_lib_mutex);
    int fd = f->fd;
    std::vector<int> dups;
    while (loaded_by_name(proc_fd_name(fd))) {
        const int d = fcntl(f->fd, F_DUPFD_CLOEXEC, fd + 1);
        if (d < 0) break;
        dups.push_back(d);
        fd = d;
    }
    const std::string name = proc_fd_name(fd);
    void* h = loaded_by_name(name) ? nullptr : dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* why = h ? nullptr : dlerror();
    for (int d : dups) close(d);
    if (!h) {
        put_error(err, err_size, why ? why : "no free descriptor name");
        return nullptr;
    }
    link_map* lm = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name) {
        dlclose(h);
        put_error(err, err_size, "no link map");
        return nullptr;
    }
    if (name == lm->l_name) {
        s_loaded.push_back({h, name, 1});
        return h;
    }
    // The loader matched the file's identity with an object it already holds. That is the same
    // file only when this layer loaded it; anything else (a library the process itself uses,
    // placed under a shard's name) is refused.
    Loaded* same = loaded_by_handle(h);
    if (!same) {
        dlclose(h);
        put_error(err, err_size, "the file is a library the process already uses");
        return nullptr;
    }
    ++same->refs;
    return h;
}

void* psx_overlay_posix_library_symbol(void* lib, const char* name) {
    return lib && name ? dlsym(lib, name) : nullptr;
}

int psx_overlay_posix_library_entry(void* lib, void (*fn)(void* user, const char* name, void* address), void* user) {
    link_map* lm = nullptr;
    if (!lib || dlinfo(lib, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return -1;
    const DynTables t = dyn_tables(lm);
    if (!t.symtab || !t.strtab || (!t.hash && !t.gnu_hash)) return -1;
    int calls = 0;
    const auto visit = [&](uint32_t index) {
        const ElfW(Sym)& s = t.symtab[index];
        if (!exported_function(s, t.strsz)) return;
        ++calls;
        if (fn) fn(user, t.strtab + s.st_name, reinterpret_cast<void*>(lm->l_addr + s.st_value));
    };
    if (t.gnu_hash) {
        // nbuckets, symoffset, bloom words, bloom shift, bloom[], buckets[], chains[]: every
        // exported symbol sits in exactly one bucket's chain, whose last entry has bit 0 set.
        const uint32_t nbuckets = t.gnu_hash[0], symoffset = t.gnu_hash[1], bloom_words = t.gnu_hash[2];
        const uint32_t* buckets = t.gnu_hash + 4 + bloom_words * (sizeof(ElfW(Addr)) / 4);
        const uint32_t* chains = buckets + nbuckets;
        for (uint32_t b = 0; b < nbuckets; ++b) {
            uint32_t i = buckets[b];
            if (i < symoffset) continue;
            for (;; ++i) {
                visit(i);
                if (chains[i - symoffset] & 1) break;
            }
        }
    } else {
        const uint32_t nchain = t.hash[1];
        for (uint32_t i = 1; i < nchain; ++i) visit(i);
    }
    return calls;
}

void psx_overlay_posix_library_close(void* lib) {
    if (!lib) return;
    std::lock_guard<std::mutex> lock(s_lib_mutex);
    Loaded* l = loaded_by_handle(lib);
    std::string name = l ? l->name : std::string();
    const bool last = l && --l->refs == 0;
    dlclose(lib);
    if (!last) return;
    // An object that dlclose could not unload (a node-delete flag, unique symbols) keeps its
    // name: its entry stays with no references so the name is never handed out again.
    void* still = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) {
        dlclose(still);
        return;
    }
    for (size_t i = 0; i < s_loaded.size(); ++i) {
        if (s_loaded[i].handle == lib) {
            s_loaded.erase(s_loaded.begin() + long(i));
            break;
        }
    }
}

int overlay_path_canonicalize(const char* path, char* out, int size) {
    if (!path || !path[0] || !out || size < 2) return 0;
    char buf[PATH_MAX];
    if (!realpath(path, buf)) return 0;
    const size_t n = std::strlen(buf);
    if (n + 1 > size_t(size)) return 0;
    std::memcpy(out, buf, n + 1);
    return 1;
}

int overlay_path_canonicalize_handle(int fd, char* out, int size) {
    if (fd < 0 || !out || size < 2) return 0;
    char buf[PATH_MAX];
    const ssize_t n = readlink(proc_fd_name(fd).c_str(), buf, sizeof buf - 1);
    if (n <= 0 || size_t(n) >= sizeof buf - 1) return 0;
    buf[n] = 0;
    // The kernel names a file that was unlinked after it was opened "<path> (deleted)"; such a
    // path no longer names the file, and a relative or pseudo name never did.
    static const char kDeleted[] = " (deleted)";
    const size_t dl = sizeof kDeleted - 1;
    if (buf[0] != '/' || (size_t(n) >= dl && std::strcmp(buf + n - dl, kDeleted) == 0)) return 0;
    if (size_t(n) + 1 > size_t(size)) return 0;
    std::memcpy(out, buf, size_t(n) + 1);
    return 1;
}

int psx_overlay_posix_folder_private(const char* dir, unsigned* mode) {
    struct stat st;
    if (!dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    if (mode) *mode = unsigned(st.st_mode & 07777);
    return (st.st_mode & (S_IWGRP | S_IWOTH)) ? 0 : 1;
}
}
