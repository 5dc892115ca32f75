// Placeholder until the stand-in host is written.
