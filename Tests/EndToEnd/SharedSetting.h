// The setting that the client changes through the service's configuration
// server and the second program reads back: the HTTP rules' trickle delay and
// infected page (a number and a text with characters beyond ASCII, so that
// both kinds cross the process boundary).
#pragma once

#include "Platform/Base/Types.h"

namespace endtoend {

inline constexpr LONG kChangedTrickleDelay = 217;
inline constexpr char16_t kChangedInfectedPage[] = u"<p>e2e-Pr\u00fcfseite-\u2713</p>";
inline constexpr char kChangedInfectedPageUtf8[] = "<p>e2e-Pr\xc3\xbc" "fseite-\xe2\x9c\x93</p>";

}  // namespace endtoend
