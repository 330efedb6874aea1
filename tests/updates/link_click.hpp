// Clicks the hyperlink of a label the way a user does: the pointer is moved
// along the label's middle until the label reports a link under it, then
// pressed and released there.
#pragma once

#include <QLabel>

namespace tunvex::test {

// False when no link was found under the pointer.
bool click_link(QLabel& label);

}  // namespace tunvex::test
