# The codec model: the mode table, single modes and AAC codec information.
show modes
show mode 2
show mode 0x03000817
show mode 24 --json
show mode 0x0A585024
show aac 0x09545024
show aac --bytes "02 50 50 24"
show aac --bytes 02585017 --json
