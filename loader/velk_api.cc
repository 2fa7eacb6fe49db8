// The loader's C entry points; platform selection and forwarding come with the
// loader's own work.
