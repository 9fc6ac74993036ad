# The platform probe and the named objects that processes share.
show probe
show objects
