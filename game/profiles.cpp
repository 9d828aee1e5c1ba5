// Game profiles: filled in with the identification work.
