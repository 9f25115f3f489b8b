/*
 * Names an interface type; any value but wifi reads as "wiredEthernet".
 */
#include "platform/network/path_monitor.h"

namespace tessam {

std::string_view networkInterfaceTypeName(NetworkInterfaceType type) {
    return type == NetworkInterfaceType::wifi ? "wifi" : "wiredEthernet";
}

}  // namespace tessam
