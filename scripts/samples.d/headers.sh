# ORVEX headers: EA3 behind both tag forms, OVP, wave-ov3 and WMA.
show info samples/ea3_ov3_id3.ea3
show info --json samples/ea3_ovx_ea3tag.ea3
show info samples/ovp_ov3.ovp samples/wave_ov3.wav samples/wma_data_object.wma
# Every sample at once, but the EA3 header whose core codec the library refuses on purpose
# (ea3.sh shows it); with it the run would end in failure.
every=()
for sample in samples/*; do
  [ "$sample" = samples/ea3_header_core_loop.bin ] || every+=("$sample")
done
show info "${every[@]}"
# The writers: a new EA3 file behind the empty tag, its mode changed in place, and an OVP header.
scratch=$(mktemp -d)
show ea3 new --mode 5 --tag -o "$scratch/new.ea3"
show ea3 set "$scratch/new.ea3" --mode 18
show info "$scratch/new.ea3"
show ovp new --mode 2 -o "$scratch/new.ovp"
show info --json "$scratch/new.ovp"
rm -rf "$scratch"
