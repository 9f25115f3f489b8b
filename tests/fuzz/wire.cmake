# The body readers and the invitation parser.
tessam_fuzz(fuzz_message_bodies message_bodies_fuzz.cpp tessam_wire)
tessam_fuzz(fuzz_invitation invitation_fuzz.cpp tessam_wire)
