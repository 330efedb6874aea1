// The folder share alone, for the WebDAV benchmark: serves FOLDER on
// 127.0.0.1:PORT (0 picks one) with writes and deletes allowed and no upload
// limit worth the name, prints "port N" once it listens, and stops when its
// standard input ends.
// Usage: tunvex_bench_webdav_share FOLDER [PORT]
#include "fileshare/file_share.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: tunvex_bench_webdav_share FOLDER [PORT]\n";
        return 2;
    }
    tunvex::fileshare::ShareSettings settings;
    settings.folder = argv[1];
    settings.port = argc == 3 ? std::atoi(argv[2]) : 0;
    settings.any_port = settings.port == 0;
    settings.max_write_bytes = 64ull << 30;
    tunvex::fileshare::FileShare share;
    if (std::string failure = share.start_file_share(settings); !failure.empty()) {
        std::cerr << "tunvex_bench_webdav_share: " << failure << "\n";
        return 1;
    }
    std::cout << "port " << share.port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    share.stop_file_share();
    return 0;
}
