// Placeholder until the runner library is written.
