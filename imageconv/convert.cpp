// Placeholder until the image converter lands.
