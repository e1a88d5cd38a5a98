#include "pbx/build_profile.h"

namespace vorn {

const BuildProfile kVorn53 = {
    "vorn53", "1.9 08/2004", "vorn 53", "vorn53.ini", "VORN 53", false,
    64, 63, 63, 0x3F, 46, 46,
};

const BuildProfile kVorn31 = {
    "vorn31", "1.8 10/2003", "vorn 31", "vorn31.ini", "VORN 31", true,
    46, 45, 45, 0x2D, 32, 32,
};

}  // namespace vorn
