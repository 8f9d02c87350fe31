// The request target of an http:// item as it goes on the wire. Pure text work: no Win32
// here, so that it is checked natively too.
#pragma once

#include <string>

namespace mh {
namespace detail {

// Every byte of the UTF-8 target outside printable ASCII (space included) becomes "%XX",
// upper-case hex; every other byte, '%' of an escape already there too, stays as it is.
std::string percent_encoded_target(const std::string& utf8);

}  // namespace detail
}  // namespace mh
