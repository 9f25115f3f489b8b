# Remote descriptions, DTLS datagrams and data-channel messages.
tessam_fuzz(fuzz_rtc rtc_fuzz.cpp tessam_rtc)
