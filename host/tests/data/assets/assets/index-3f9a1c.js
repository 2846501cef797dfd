export const main = "bundle";
