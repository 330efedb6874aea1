// Sockets bound to the io_context's own executor type rather than asio's
// type-erased one: the data path then calls its handlers without the
// indirection (measurably less CPU per frame).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tunvex {

using IoExecutor = boost::asio::io_context::executor_type;
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, IoExecutor>;
using TcpAcceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, IoExecutor>;

}  // namespace tunvex
