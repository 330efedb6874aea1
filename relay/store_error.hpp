// What every RelayStore throws when its database refuses or cannot be reached.
#pragma once

#include <stdexcept>

namespace tunvex::relay {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tunvex::relay
