// Compiles the shared precompiled header once; every test program reuses it.
