# The writers: a new EA3 file behind the empty tag, its mode changed in place, an OVP header.
scratch=$(mktemp -d)
show ea3 new --mode 5 --tag -o "$scratch/new.ea3"
show ea3 set "$scratch/new.ea3" --mode 18
show ovp new --mode 2 -o "$scratch/new.ovp"
show info --brief "$scratch/new.ea3" "$scratch/new.ovp"
rm -rf "$scratch"
