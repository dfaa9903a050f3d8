// Small helpers shared by tests.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "disc/psx_sha256.h"

namespace vxtest {

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Little-endian words, as the console and its file formats store them.
inline uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline uint32_t rd32(const std::vector<uint8_t>& b, size_t o) { return rd32(&b[o]); }

inline void put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}

// The SHA-256 of data in lower-case hex: pins a stored format byte for byte without the bytes.
inline std::string sha256_hex(const std::vector<uint8_t>& data) {
    uint8_t d[32];
    psx_sha256_compute(data.data(), data.size(), d);
    static const char* hexd = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) s += {hexd[b >> 4], hexd[b & 15]};
    return s;
}

inline std::string fixture(const std::string& name) { return std::string(VX_FIXTURE_DIR) + "/" + name; }
inline std::string shared_dir() { return VX_SHARED_DIR; }

// A fresh temporary directory, removed with its contents at the end of the scope. The path is
// empty when it could not be made.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx-test-XXXXXX").string();
        // Without its own folder a test would write at the file system's root ("/" + name):
        // stop the test program instead.
        if (!mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "ScratchDir: cannot make %s: %s\n", tmpl.c_str(), std::strerror(errno));
            std::abort();
        }
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs `work` on a thread of its own and tells whether it finished within `bound` while FIFOs sat
// at `fifos` with no other process at their far end. A call that blocks on one of them (an open,
// a read or a write that waits for the other side) is then set free so that the test can go on
// and fail instead of hanging: each FIFO is opened at both ends for a moment, again and again,
// which releases a waiting open and then ends a waiting read with end-of-file (a write meets a
// closed pipe, so SIGPIPE is ignored from then on). The bound only matters when the call blocks.
inline bool finishes_beside_fifos(const std::vector<std::string>& fifos, const std::function<void()>& work,
                                  std::chrono::seconds bound = std::chrono::seconds(10)) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread t(std::move(task));
    const bool in_time = done.wait_for(bound) == std::future_status::ready;
    if (!in_time) ::signal(SIGPIPE, SIG_IGN);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        std::vector<int> held;
        for (const std::string& f : fifos)
            if (const int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0) held.push_back(fd);
        done.wait_for(std::chrono::milliseconds(50));
        for (const int fd : held) ::close(fd);
        done.wait_for(std::chrono::milliseconds(50));
    }
    t.join();
    return in_time;
}

}  // namespace vxtest
