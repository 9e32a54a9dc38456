// The translation unit that compiles the precompiled header of the Qt tests; it holds nothing.
