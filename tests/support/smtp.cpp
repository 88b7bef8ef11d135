#include "tests/support/smtp.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "absl/strings/numbers.h"

namespace dv::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct SmtpStandIn::Impl {
  SmtpScript script;
  std::string cert, key;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  bool stop = false;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<SmtpSession> sessions;

  void Serve() {
    for (;;) {
      tcp::socket sock(io);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      {
        std::lock_guard<std::mutex> l(mu);
        if (stop) return;
      }
      if (ec) continue;
      SmtpSession s;
      try {
        Session(sock, s);
      } catch (const std::exception&) {
        // A client that hung up or failed the handshake: the record stands.
      }
      std::lock_guard<std::mutex> l(mu);
      sessions.push_back(std::move(s));
      cv.notify_all();
    }
  }

  void Session(tcp::socket& sock, SmtpSession& s) {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    if (!cert.empty()) {
      ctx.use_certificate_chain(asio::buffer(cert));
      ctx.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    }
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
    std::string buf;
    auto handshake = [&] {
      tls.emplace(sock, ctx);
      tls->handshake(asio::ssl::stream_base::server);
      s.ended_in_tls = true;
    };
    auto send = [&](const std::string& text) {
      std::string line = text + "\r\n";
      if (tls) {
        asio::write(*tls, asio::buffer(line));
      } else {
        asio::write(sock, asio::buffer(line));
      }
    };
    auto read_line = [&]() {
      size_t n = tls ? asio::read_until(*tls, asio::dynamic_buffer(buf), "\r\n")
                     : asio::read_until(sock, asio::dynamic_buffer(buf), "\r\n");
      std::string line = buf.substr(0, n - 2);
      buf.erase(0, n);
      return line;
    };
    if (script.implicit_tls) handshake();
    send("220 standin ESMTP");
    for (;;) {
      std::string line = read_line();
      s.commands.push_back(line);
      std::string verb = line.substr(0, line.find(' '));
      for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (verb == "EHLO") {
        if (script.ehlo_code != 250) {
          send(std::to_string(script.ehlo_code) + " 5.5.2 EHLO not understood");
          continue;
        }
        send("250-standin");
        if (script.offer_starttls && !tls) send("250-STARTTLS");
        send("250 AUTH PLAIN LOGIN");
      } else if (verb == "HELO") {
        send("250 standin");
      } else if (verb == "STARTTLS") {
        send(std::to_string(script.starttls_code) + " 2.0.0 TLS go ahead");
        if (script.starttls_code == 220) handshake();
      } else if (verb == "AUTH") {
        if (line.rfind("AUTH LOGIN", 0) == 0) {
          send("334 VXNlcm5hbWU6");
          s.commands.push_back(read_line());
          send("334 UGFzc3dvcmQ6");
          s.commands.push_back(read_line());
        }
        send(std::to_string(script.auth_code) +
             (script.auth_code == 235 ? " 2.7.0 ok" : " 5.7.8 no"));
      } else if (verb == "MAIL") {
        send("250 2.1.0 Ok");
      } else if (verb == "RCPT") {
        std::string addr = line.substr(line.find('<') + 1);
        addr = addr.substr(0, addr.find('>'));
        send(script.refused_rcpt.count(addr)     ? "550 5.1.1 no such user"
             : script.forwarded_rcpt.count(addr) ? "251 2.1.5 User not local; will forward"
                                                 : "250 2.1.5 Ok");
      } else if (verb == "DATA") {
        send("354 End data with <CR><LF>.<CR><LF>");
        std::string data;
        bool longa = false;
        for (;;) {
          std::string l = read_line();
          if (l == ".") break;
          longa = longa || (script.max_line != 0 && l.size() > script.max_line);
          if (!l.empty() && l[0] == '.') l.erase(0, 1);
          data += l + "\r\n";
        }
        if (longa) {
          send("500 5.5.2 Line too long");
          continue;
        }
        s.messages.push_back(std::move(data));
        send(script.data_reply);
        if (script.drop_after_data) return;
      } else if (verb == "QUIT") {
        send(script.quit_reply);
        return;
      } else {
        send("500 5.5.2 unknown command");
      }
    }
  }
};

std::string DecodificaQuotedPrintable(std::string_view qp) {
  std::string out;
  for (size_t i = 0; i < qp.size(); ++i) {
    if (qp[i] != '=') {
      out.push_back(qp[i]);
    } else if (qp.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (i + 2 < qp.size()) {
      int v = 0;
      if (absl::SimpleHexAtoi(std::string(qp.substr(i + 1, 2)), &v)) {
        out.push_back(static_cast<char>(v));
      }
      i += 2;
    }
  }
  return out;
}

SmtpStandIn::SmtpStandIn(SmtpScript script, std::string cert_pem, std::string key_pem)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->cert = std::move(cert_pem);
  impl_->key = std::move(key_pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->Serve(); });
}

SmtpStandIn::~SmtpStandIn() {
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->stop = true;
  }
  // Wakes the blocking accept.
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port_)));
  } catch (const std::exception&) {
  }
  impl_->thread.join();
}

std::vector<SmtpSession> SmtpStandIn::WaitForSessions(size_t n,
                                                      std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(impl_->mu);
  impl_->cv.wait_for(l, limit, [&] { return impl_->sessions.size() >= n; });
  return impl_->sessions;
}

}  // namespace dv::testing
