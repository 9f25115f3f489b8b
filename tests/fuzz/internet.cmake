# The Opus decoders of the internet link, fed whatever a peer might send.
tessam_fuzz(fuzz_opus opus_fuzz.cpp tessam_opus)
