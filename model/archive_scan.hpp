// Checks on an archive's text made before the archive library reads it, so
// that a damaged file ends the reading at the damaged element.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunvex {

// Names of the elements directly inside the root element, in file order; a
// cut-off file lists the elements that at least begin.
std::vector<std::string> root_element_names(std::string_view xml);

// Cuts the text before the first sequence count that more items than the rest
// of the text could hold, so that a damaged count fails the reading instead of
// reserving memory for it.
void cut_at_implausible_count(std::string& xml);

}  // namespace tunvex
