# EA3 headers: 96-byte files of several codecs, and one given in hexadecimal.
show ea3 decode samples/ea3_header_ov3.bin
show ea3 decode samples/ea3_header_lossless_ovx.bin
show ea3 decode --json samples/ea3_header_mp3.bin
show ea3 decode samples/ea3_header_core_loop.bin
show ea3 decode "454133030060ffff 000000000000000000000000000000000000000000000000 \
02505024 00000000 00000000 000000 00 00000000 \
0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
