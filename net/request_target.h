// The request target as it goes on the wire: percent-encoding of everything that could
// split the request line, so that a camera link or a redirect cannot smuggle in a request of
// its own.
#pragma once

#include <string>
#include <string_view>

namespace net {

// UTF-8, with every byte 0x00-0x20, 0x7F and 0x80-0xFF as %XX (upper-case hex); everything
// else, '%' included, verbatim.
std::string encodeRequestTarget(const std::wstring& target);
// The same encoding for bytes that are UTF-8 already (a redirect's Location).
std::string encodeTargetBytes(std::string_view bytes);

}  // namespace net
