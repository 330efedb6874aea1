/*
 * Only the three deployment values are set; version and date keep their member defaults.
 */
#include "ui/updates/product_info.hpp"

namespace tunvex {

product_info product_info::deployed()
{
    product_info info;
    info.rights = TUNVEX_ABOUT_RIGHTS;
    info.site = TUNVEX_ABOUT_SITE;
    info.support_group = TUNVEX_ABOUT_GROUP;
    return info;
}

}  // namespace tunvex
