// The compiled part of Asio (with its SSL layer) and Beast, built once for the whole program: every file
// that includes them is compiled with BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION
// (set for the whole build), so none of them compiles these parts again.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
