# QELF protected files: the record of one, the BER tree and bytes of others, a new file for a mode.
show info samples/qelf_lpcm.qelf
show ber samples/qelf_mp3.qelf
show hexdump samples/qelf_ov3.qelf --length 96
scratch=$(mktemp -d)
show qelf new --mode 5 --content-size 3072 --cid 000102030405060708090a0b0c0d0e0f10111213 \
  --mac "a0 a1 a2 a3 a4 a5 a6 a7" --data samples/mpeg1_layer1.mp1 -o "$scratch/new.qelf"
show ber --json "$scratch/new.qelf"
rm -rf "$scratch"
