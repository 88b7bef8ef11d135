// The blocking socket stream of the web adapter and its proxy: reads that
// end at a deadline for the whole message, writes with the socket's send
// timeout. Internal to api/webadapter.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <chrono>
#include <string_view>

namespace dv::webadapter::internal {

namespace beast = boost::beast;
namespace net = boost::asio;

using Clock = std::chrono::steady_clock;

// Waits until the socket has something to read; false on timeout.
inline bool WaitReadable(int fd, Clock::time_point deadline) {
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let recv report it
  }
}

// A blocking socket as a Beast stream. Reads end at a deadline for the whole
// message being read (a slow drip cannot stretch it); writes carry a
// per-send timeout (SO_SNDTIMEO).
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  void SetDeadline(Clock::time_point d) { deadline_ = d; }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      // What has arrived is taken at once; only an empty socket waits, and
      // never past the deadline.
      ssize_t n;
      while (true) {
        do {
          n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (!WaitReadable(fd_, deadline_)) {
          ec = beast::error::timeout;
          return 0;
        }
      }
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (n < 0) {
        ec = LastError();
        return 0;
      }
      return static_cast<size_t>(n);
    }
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    iovec iov[16];
    int count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < 16; ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n;
    do {
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ec = LastError();
      return 0;
    }
    return static_cast<size_t>(n);
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  // The socket timeouts surface as EAGAIN.
  static beast::error_code LastError() {
    return (errno == EAGAIN || errno == EWOULDBLOCK)
               ? beast::error_code(beast::error::timeout)
               : beast::error_code(errno, beast::system_category());
  }
  int fd_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

inline bool WriteAll(SocketStream& s, std::string_view data) {
  while (!data.empty()) {
    beast::error_code ec;
    size_t n = s.write_some(net::buffer(data.data(), data.size()), ec);
    if (ec) return false;
    data.remove_prefix(n);
  }
  return true;
}

inline void SetTimeout(int fd, int opt, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

// A response writer whose answer can be cut off mid-stream.
class Interrompivel {
 public:
  virtual ~Interrompivel() = default;
  virtual void Interrompe() = 0;
};

}  // namespace dv::webadapter::internal
