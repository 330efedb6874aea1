// Where the program's pictures live: "./images/" below the current folder.
#pragma once

#include <string>
#include <string_view>

namespace tunvex {

inline constexpr std::string_view images_dir = "./images/";

inline std::string image_path(std::string_view file)
{
    return std::string(images_dir) + std::string(file);
}

}  // namespace tunvex
