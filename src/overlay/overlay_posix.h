// The host layer under the overlay loader: directory listings, canonical paths, folder
// permissions and shared libraries, on POSIX with the dynamic loader (dlopen).
//
// Shards are loaded from a descriptor the loader opened itself, through its /proc/self/fd path,
// so the file whose path, identity and manifest were checked is the file the dynamic loader maps;
// nothing can be swapped in between. The dynamic loader recognises an object it already holds by
// name before it looks at the file, and a descriptor number is reused once closed, so this layer
// keeps the names of the objects it loaded and never hands the loader a name already taken.
// The exports of a loaded shard are read from its ELF dynamic symbol table, the counterpart of
// the export directory the loader walks for "func_" names.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// One entry of a directory listing.
struct overlay_dir_item {
    const char* name;  // the entry's name (no directory part)
    int is_dir;        // a directory (symbolic links followed)
    int is_regular;    // a regular file (symbolic links followed)
    int64_t mtime_ns;  // last modification time, nanoseconds since the epoch
};
// Listing callback; returning 0 stops the listing.
typedef int (*overlay_dir_fn)(void* user, const overlay_dir_item* item);

// Calls fn for every entry of dir whose name matches the fnmatch pattern, in the order the file
// system lists them. Returns the number of calls, or -1 when the directory cannot be listed.
int psx_overlay_posix_scan_cache_dir(const char* dir, const char* pattern, overlay_dir_fn fn, void* user);

// Calls fn for every directory of arch_dir whose name matches "cg*", is not own_tag and holds at
// least one file matching "*_*.dll". Returns the number of calls (0 when none or no listing).
int psx_overlay_posix_find_other_cache_tag(const char* arch_dir, const char* own_tag, overlay_dir_fn fn,
                                           void* user);

// A file opened for checking and loading.
struct overlay_file {
    int fd;        // -1 when not open
    uint64_t dev;  // identity of the opened file
    uint64_t ino;
};

// Opens a regular file for reading (symbolic links followed, never a device or FIFO). Returns 1;
// 0 with errno set when it cannot be opened or is not a regular file (out->fd is -1 then).
int psx_overlay_posix_file_open(const char* path, overlay_file* out);
void psx_overlay_posix_file_close(overlay_file* f);
// 1 when path names the file of that device and inode.
int psx_overlay_posix_same_file(const char* path, uint64_t dev, uint64_t ino);

// Loads the shared library of an open file. Returns its handle, or null with the reason in err
// (at most err_size - 1 characters). The descriptor may be closed afterwards.
void* psx_overlay_posix_library_open(const overlay_file* f, char* err, size_t err_size);
// The address of an exported symbol, or null.
void* psx_overlay_posix_library_symbol(void* lib, const char* name);
// Calls fn(user, name, address) for every function the library exports through its dynamic
// symbol table. Returns the number of calls, or -1 when the library has no symbol table.
int psx_overlay_posix_library_entry(void* lib, void (*fn)(void* user, const char* name, void* address),
                                    void* user);
// Drops a handle from psx_overlay_posix_library_open (null does nothing).
void psx_overlay_posix_library_close(void* lib);

// The canonical absolute path of an existing file or directory (symbolic links, "." and ".."
// resolved). Returns 1, or 0 when the path does not exist or the result does not fit out with its
// terminator.
int overlay_path_canonicalize(const char* path, char* out, int size);
// The same for an open descriptor; 0 for a descriptor below 0, no buffer, a size below 2, or a
// file that was deleted since it was opened.
int overlay_path_canonicalize_handle(int fd, char* out, int size);

// Whether a folder may hold code the runtime loads: 1 when it exists and neither its group nor
// other users may write to it; 0 when they may (*mode receives its permission bits); -1 when it
// does not exist or is not a directory.
int psx_overlay_posix_folder_private(const char* dir, unsigned* mode);
}
