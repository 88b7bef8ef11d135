// Asio's TLS functions, apart from asio.cpp so that only programs that speak
// TLS through Asio link them (and OpenSSL's libssl).
#include <boost/asio/ssl/impl/src.hpp>
