# MP4: one movie with a stored content identifier, one whose identifier is computed, and the
# SHA-1 of both in the checksum tools' format.
show info samples/mp4_stored_id.m4a
show info --json samples/mp4_computed_id.m4a
show sha1 samples/mp4_stored_id.m4a samples/mp4_computed_id.m4a
