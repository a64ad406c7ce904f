#include "toolkit/tk_path_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_string.h"
#include "toolkit/tk_trace.h"

namespace {

// How often a waiting process tries again.
constexpr std::chrono::milliseconds retry_interval{100};

}  // namespace

std::string tk_path_lock::key_of(const std::string& path) {
    // The real path of the file, or of its folder and its name when the file is not made yet:
    // one walk over the name's parts, where the general form below walks them twice and builds
    // a path object for each. What neither resolves takes the general form.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) return real.get();
    const bool b_not_made = errno == ENOENT;
    const std::filesystem::path given(path);
    const std::filesystem::path name = given.filename();
    if (b_not_made && !name.empty() && name != "." && name != "..") {
        const std::filesystem::path folder = given.has_parent_path() ? given.parent_path() : ".";
        real.reset(::realpath(folder.c_str(), nullptr));
        if (real) {
            std::string key = real.get();
            if (key.back() != '/') key += '/';
            return key + name.string();
        }
    }
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) full = std::filesystem::absolute(path, error);
    return full.lexically_normal().string();
}

std::unique_ptr<tk_path_lock> tk_path_lock::acquire(const std::string& path, std::chrono::milliseconds wait) {
    const std::string key = key_of(path);
    // The socket's name must be short, the path may be long: its length and its digest. Two
    // paths share a lock only by a collision of both, which no user meets.
    char name[64];
    const int name_length = std::snprintf(name, sizeof name, "tablomat.file.%zu.%016llx", key.size(),
                                          static_cast<unsigned long long>(tk_fnv1a(key)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace: no file, gone with the socket.
    std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(name_length));
    const auto address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_length);
    tk_trace(2, "tk_path_lock::acquire(%s): %s", key.c_str(), name);

    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw tk_exception_ex(errno);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), address_length) == 0)
            return std::unique_ptr<tk_path_lock>(new tk_path_lock(path, key, fd));
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) throw tk_exception_ex(error);
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(retry_interval);
    }
}

tk_path_lock::~tk_path_lock() {
    if (fd_ >= 0) ::close(fd_);
}
