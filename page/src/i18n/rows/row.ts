// One translation row: the English text (the key) and its Polish, German, Spanish and
// Portuguese texts. A plural row holds its forms separated by "|".
export type Row = readonly [en: string, pl: string, de: string, es: string, pt: string];
