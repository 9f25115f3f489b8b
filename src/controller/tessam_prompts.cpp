// The guest's and the host's answers to the peer's requests in the side panel.
#include "controller/tessam.h"

namespace tessam {

void Tessam::declineScreenRequest() { screenSwitch_->declineRequest(); }

}  // namespace tessam
