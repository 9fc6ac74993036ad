# MPEG audio samples: bare, in RIFF WAVE and RMP3, behind ID3v2 tags.
show info samples/mpeg1_layer3.mp3
show info samples/mpeg1_layer3_junk.mp3 samples/mpeg2_layer3_id3.wav
show info --json samples/mpeg25_layer3_id3.rmp
show info samples/mpeg1_layer1.mp1 samples/mpeg2_layer2.mp2 samples/mpeg25_layer3.mp3 \
  samples/mpeg1_layer3_id3.mp3 samples/mpeg2_layer3_id3footer.mp3 samples/mpeg1_layer2.wav \
  samples/mpeg2_layer2.rmp
