// The folder share: a WebDAV server for one local folder, on threads of its
// own (its own io_context). No Qt. The client window and the headless engine
// each own one FileShare and hand its running state to the engine, which lists
// the WebDAV port among the shared ports while the share runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tunvexservice {
struct ForwardInfo;
}

namespace tunvex::fileshare {

struct ShareSettings {
    std::filesystem::path folder;
    // 1 to 65535; start_file_share refuses any other number.
    std::int32_t port = 8600;
    // Tests and the bench: listen on any free port instead; port() tells which.
    bool any_port = false;
    std::uint64_t max_write_bytes = 500ull << 20;
    bool allow_write = true;
    bool allow_delete = true;
    // Client connections served at once; further ones are closed as they
    // arrive, so that many clients cannot run the process out of memory
    // or descriptors.
    std::size_t max_connections = 128;
};

// The share's settings from the client record's webdav fields; the port as
// the record holds it, so that start_file_share can say what is wrong with it.
ShareSettings share_settings_from(const tunvexservice::ForwardInfo& record);

class FileShare {
public:
    FileShare();
    ~FileShare();  // stops a running share
    FileShare(const FileShare&) = delete;
    FileShare& operator=(const FileShare&) = delete;

    // Binds 127.0.0.1:port and starts serving the folder. Returns an empty
    // text on success, else why the share did not start (no folder there,
    // port taken, ...), for the user to read. Running already: no change.
    std::string start_file_share(const ShareSettings& settings);
    // Closes the listener and every connection; when it returns the port is
    // free and file_share_running() is false. Not running: nothing happens.
    void stop_file_share();
    // True only between a successful bind and the end of serving. Any thread.
    bool file_share_running() const;
    // The bound port while running, else 0.
    std::uint16_t port() const;

private:
    struct Server;
    std::mutex mutex_;  // start and stop from different threads take turns
    std::unique_ptr<Server> server_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint16_t> port_{0};
};

}  // namespace tunvex::fileshare
