// Lets a target with no sources of its own yet still build.
