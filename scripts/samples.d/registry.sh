# The registry store, on a private store folder so the machine's own store is not touched.
QEL_REGISTRY_ROOT=$(mktemp -d)
export QEL_REGISTRY_ROOT
show reg set 'SOFTWARE\Vendor\Product' Repository /srv/qel
show reg set 'SOFTWARE\Vendor\Product' Level 4 --dword
show reg set 'SOFTWARE\Vendor\Product' Key "00 11 22 33" --binary
show reg get 'SOFTWARE\vendor\PRODUCT' repository
show reg list 'SOFTWARE\Vendor\Product'
show reg list --json 'SOFTWARE\Vendor'
show reg delete 'SOFTWARE\Vendor\Product' Level
show reg delete 'SOFTWARE\Vendor\Product'
rm -rf "$QEL_REGISTRY_ROOT"
unset QEL_REGISTRY_ROOT
