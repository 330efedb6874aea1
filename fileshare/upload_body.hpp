// A Beast body that writes a request body straight to an open file as it
// arrives, so an upload of any size takes no more memory than one read.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tunvex::fileshare {

// Beast's reader calls put with each chunk of parsed body data, and the chunk goes straight to the
// descriptor in value_type. written accumulates across calls, so after the read it holds how many
// bytes reached the file.
struct UploadBody {
    struct value_type {
        int fd = -1;  // not owned
        std::uint64_t written = 0;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body)
        {
        }
        // The announced content length is ignored; the body is taken as it comes, however long it
        // turns out to be.
        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec)
        {
            std::size_t total = 0;
            for (const auto b : boost::beast::buffers_range_ref(buffers)) {
                const char* p = static_cast<const char*>(b.data());
                std::size_t left = b.size();
                while (left > 0) {
                    // write may take fewer bytes than asked, so the loop advances p and retries
                    // until the buffer is empty; EINTR repeats the same write.
                    const ssize_t n = ::write(body_.fd, p, left);
                    if (n < 0) {
                        if (errno == EINTR)
                            continue;
                        ec = boost::system::error_code(errno, boost::system::system_category());
                        // On a write error the errno becomes the parser's error and the read ends
                        // with it. Bytes already written stay in the file and in written.
                        return total;
                    }
                    p += n;
                    left -= static_cast<std::size_t>(n);
                    total += static_cast<std::size_t>(n);
                    body_.written += static_cast<std::uint64_t>(n);
                }
            }
            ec = {};
            return total;
        }
        void finish(boost::system::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace tunvex::fileshare
