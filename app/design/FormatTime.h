#pragma once

#include <string>

namespace kova {

// Minutes and seconds of a track position, duration or remaining time: "m:ss", or "m:ss.t" with
// tenths. Minutes are never folded into hours (75 minutes read "75:00"); a negative value counts
// as 0 and a value that is not finite reads "–:––". With tenths the value is rounded to whole
// tenths before it is split, so 59.97 s reads "1:00.0", never "0:60.0". Locale-independent.
std::string formatTime(double seconds, bool tenths);

}  // namespace kova
