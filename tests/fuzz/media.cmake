# The video and sound payload readers.
tessam_fuzz(fuzz_media_payloads media_payloads_fuzz.cpp tessam_media)
