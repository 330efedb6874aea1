// The relay's notification codes that answer organization commands.
#pragma once

namespace tunvex::group_code {

inline constexpr int saved = 96001;          // "gpc:" accepted
inline constexpr int save_refused = 96002;   // "gpc:" refused
inline constexpr int record_sent = 96003;    // "gpf:" answered
inline constexpr int claimed = 96004;        // "gpm:" accepted
inline constexpr int claim_refused = 96005;  // "gpm:" refused
inline constexpr int found = 96006;          // "gps:" found an organization
inline constexpr int not_found = 96007;      // "gps:" or "gpa:" failed
inline constexpr int members_sent = 96008;   // "gpb:" answered
inline constexpr int joined = 96009;         // "gpa:" accepted
inline constexpr int left = 96012;           // "gpx:" accepted

}  // namespace tunvex::group_code
