// Compiles the shared precompiled headers once; every library and test program reuses them.
