# The codec model: one mode's parameters and one AAC codec information (qel modes: the table).
show mode 0x03000817
show aac --bytes "02 50 50 24"
