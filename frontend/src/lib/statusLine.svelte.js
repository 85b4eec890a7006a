// The one status line under the heading, written by whichever run last has
// something to say (the check, the update, the launch).
export class StatusLine {
  text = $state('Verificando arquivos do cliente...');

  set(text) {
    this.text = text;
  }
}
