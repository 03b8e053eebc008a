window.__OV_INTERNALS__.plugins.path = { sep: "/", delimiter: ":" }
