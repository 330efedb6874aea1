// The text of the services page's banner while the relay connection is down:
// the plain notice, followed by the reason when it is one the user can act on
// (the relay's certificate is refused).
#pragma once

#include "engine/connection_problem.hpp"

#include <QString>

namespace tunvex {

QString disconnected_banner_text(ConnectionProblem problem);

}  // namespace tunvex
