// The new file behind a Renew unit (units.hpp), for a writer that must vouch
// for the bytes before they take the old file's name.
#pragma once

#include <string>

namespace zam::io {

// The new file a Renew unit writes until it is closed (empty for other units).
std::string renewal_path(int unit);

} // namespace zam::io
