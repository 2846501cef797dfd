/** The bundled font faces, as paths inside the @expo-google-fonts packages. */
export declare const fontFiles: string[];
/** The rules of a stylesheet that style the renderer's text and annotation layers. */
export declare function layerRules(css: string): string;
