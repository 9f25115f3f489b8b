# The Opus decoders of the internet link, fed whatever a peer might send.
tessam_fuzz(fuzz_opus opus_fuzz.cpp tessam_opus)
# Invitation links, sealed descriptions, service replies and the settings file.
tessam_fuzz(fuzz_rendezvous rendezvous_fuzz.cpp tessam_internet)
