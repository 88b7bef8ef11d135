// Asio's and Beast's own functions, compiled once here instead of inline in
// every file that includes them (see BOOST_ASIO_SEPARATE_COMPILATION on
// dv_asio).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
