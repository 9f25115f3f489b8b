# The video and sound payload readers.
tessam_fuzz(fuzz_media_payloads media_payloads_fuzz.cpp tessam_media)
# The cutter of JPEG payloads into parts decoded at the same time.
tessam_fuzz(fuzz_jpeg_strips jpeg_strips_fuzz.cpp tessam_media PkgConfig::TURBOJPEG)
