/** The bundled font faces, as paths inside the @expo-google-fonts packages. */
export declare const fontFiles: string[];
