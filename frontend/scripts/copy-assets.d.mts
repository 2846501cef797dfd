/** The bundled font faces, as paths inside the @expo-google-fonts packages. */
export declare const fontFiles: string[];
/** The rules of a stylesheet that style the renderer's text and annotation layers. */
export declare function layerRules(css: string): string;
/** The folder holding the fast English recognition model that the build ships. */
export declare const ocrModelDir: string;
/** The path of that model; throws, naming the path and scripts/deps, when it is missing. */
export declare function ocrModel(): string;
