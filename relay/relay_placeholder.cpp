// replaced by the relay sources
