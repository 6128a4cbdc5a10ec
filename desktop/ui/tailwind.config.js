/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        frame: "#2c2f33",
        accent: { DEFAULT: "#e5492d", hover: "#ff5733" },
        bar: "#f3f4f6",
        workspace: "#dce1e5",
      },
    },
  },
  plugins: [],
};
